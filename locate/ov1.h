// ov1.h: overlay analysis: modules that can never be active at the same time share register or
// data space; their overlay segments are placed in call order, whole blocks at a time.
#pragma once

void OV1_Analyse(bool data);  // false: REGOVERLAY (type 3, REGISTER); true: DATAOVERLAY (30/31, RAM)
