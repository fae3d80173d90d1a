// alc.h: segment allocation: every segment of the link gets its base address.
#pragma once
void ALC_Initialize();
void ALC_Allocate();
