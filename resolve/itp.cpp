// itp.cpp: symbol resolution after allocation.
#include "resolve/itp.h"

void ITP_Resolve() {}
