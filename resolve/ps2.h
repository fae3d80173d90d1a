// ps2.h: pass 2: every included module read again and written located.
#pragma once
void PS2_Pass2();
