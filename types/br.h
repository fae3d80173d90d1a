// br.h: the type descriptor store.
#pragma once
void BR_Init();
void BR_Make_Predefined();
