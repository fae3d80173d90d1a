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

// The steps of ITP_Resolve, in calling order (after the stack symbols and the segment order
// sorted by base, ALC_Stack_Symbols and ALC_Sort_Seg_Order). Walks over modules skip
// PUBLICSONLY files.
void ITP_Write_Segment_Defs();
void ITP_Write_Externals();     // output external numbers 0, 1, ... and warning 2
void ITP_Relocate_Publics();
void ITP_Relocate_Fixup_Trees();
void ITP_Solve();               // evaluates until a pass solves no further tree
void ITP_Write_Publics();

// An offset in the module's segment of that type becomes its address (pass 2's local symbols
// too): a stack offset counts down from the top of the stack, one in a module's own stack up
// from the stack's base. Warning 16 names owner, the module and its file when the offset lies
// outside the segment (or the segment is empty). False, and the offset stays, while the stack
// is not located.
bool ITP_Offset_Address(IDN_Nd* module, int seg_type, const char* owner, uint32_t* offset);
// The public `symbol` of `module` becomes absolute (warning 16 when outside its segment), unless
// it lies in a stack that is not located.
void ITP_Public_Address(IDN_Nd* module, IDN_Nd* symbol);
// Address leaves relative to a segment of `module` become absolute; `owner` names the symbol in
// warning 16 (any name for a fixup's tree).
void ITP_Relocate_Tree(EXP_Node* tree, IDN_Nd* module, const char* owner);
// A new tree that says in the output's terms what `tree` says in the link's: references to
// externals carry the externals' output numbers, references to publics the publics' definitions.
EXP_Node* ITP_Output_Tree(const EXP_Node* tree);
