// inv.cpp: the controls and their settings.
#include "invocation/inv.h"

namespace {
INV_Settings_Rec settings;
}

const INV_Settings_Rec& INV_Settings() { return settings; }
INV_Settings_Rec&       INV_Settings_Edit() { return settings; }
void                    INV_Initialize() { settings = INV_Settings_Rec{}; }

void INV_Parse_Invocation(int, char**) {}
