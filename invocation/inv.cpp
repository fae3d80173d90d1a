// inv.cpp: the controls and their settings.
#include "invocation/inv.h"

namespace {
struct INV_State {
    INV_Settings_Rec settings;
    bool             given[INV_IDS] = {};
};
INV_State inv;
}  // namespace

const INV_Settings_Rec& INV_Settings() { return inv.settings; }
INV_Settings_Rec&       INV_Settings_Edit() { return inv.settings; }
void                    INV_Initialize() { inv = INV_State{}; }

bool INV_Given(int id) { return id >= 0 && id < INV_IDS && inv.given[id]; }
void INV_Set_Given(int id) {
    if (id >= 0 && id < INV_IDS) inv.given[id] = true;
}
void INV_Clear_Given() {
    for (bool& g : inv.given) g = false;
}

void INV_Parse_Invocation(int, char**) {}
