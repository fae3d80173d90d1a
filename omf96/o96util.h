// o96util.h: the OMF-96 record layer and its message handler.
#pragma once
void O96_Init();
