// itp.h: symbol resolution after allocation: stack symbols, segments sorted by address, the
// output's segment, external and public definitions, expression evaluation, the initialisation
// table, and the listings that need final addresses. Afterwards public values, segment bytes and
// output external numbers are final for pass 2; trees that stay unsolved stay in their owners.
#pragma once
#include <cstdint>

#include "link/idn.h"
#include "resolve/exp_tree.h"

void    ITP_Initialize();
void    ITP_Resolve();                       // every step below, in order, then the listings
bool    ITP_Stack_Not_Placed();              // offsets in the stack stay relative

// The steps of ITP_Resolve, in calling order. Walks over modules skip PUBLICSONLY files.
void ITP_Sort_Segments();       // ALC_Seg_Order by base, lowest first
void ITP_Write_Segment_Defs();
void ITP_Write_Externals();     // output external numbers 0, 1, ... and warning 2
void ITP_Relocate_Publics();
void ITP_Relocate_Fixup_Trees();
void ITP_Solve();               // evaluates until a pass solves no further tree
void ITP_Write_Publics();

// The public `symbol` of `module` becomes absolute (warning 16 when outside its segment), unless
// it lies in a stack that is not placed.
void ITP_Public_Address(IDN_Nd* module, IDN_Nd* symbol);
// Address leaves relative to a segment of `module` become absolute; `owner` names the symbol in
// warning 16 (any name for a fixup's tree).
void ITP_Relocate_Tree(EXP_Node* tree, IDN_Nd* module, const char* owner);
// A new tree that says in the output's terms what `tree` says in the link's: references to
// externals carry the externals' output numbers, references to publics the publics' definitions.
EXP_Node* ITP_Output_Tree(const EXP_Node* tree);
