// main.cpp: the process entry point; the run itself is KELOR_Main.
#include "driver/kelor.h"

int main(int argc, char** argv) { return KELOR_Main(argc, argv); }
