// o96util.cpp: the OMF-96 record layer.
#include "omf96/o96util.h"

void O96_Init() {}
