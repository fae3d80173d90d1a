// itp.h: symbol resolution after allocation.
#pragma once
void ITP_Resolve();
