// m96.h: the memory map: free address blocks and placement demands per memory kind.
#pragma once
void M96_Initialize();
