// o96out.h: the writer of the one output module. Entries of one kind (and one segment, where the
// record shares a segment id) are packed into one record while they fit; fixup entries given
// while a Content record is open are held back and written right after that Content record.
// Every entry is checked against the output version (O96_Output_Version, from the header).
#pragma once
#include <cstdint>

#include "resolve/exp_tree.h"

void O96_Reset_Writer();  // no output, no record (part of O96_Init)

// File and record control.
bool    O96_Output_Is_Open();
void    O96_Open_Output(const char* name);            // written in place
// Written as a new file that takes the name when the run completes (IOM_Commit_Staged): the
// located module is never left incomplete under its own name.
void    O96_Open_Staged_Output(const char* name);
void    O96_Close_Output();                           // writes what is open, then Eof
void    O96_Begin_Record(uint8_t type);
void    O96_End_Record();                             // writes the current record, none open
void    O96_Need_Record(uint8_t type, int n);         // room for n more bytes of that type
void    O96_Need_Seg_Record(uint8_t type, int n, uint8_t seg_id);  // and the same shared id
uint8_t O96_Output_Version();                         // 4, 6 or 8

// Field writers into the current record, and into the fixup record.
void O96_Put_Byte(uint8_t value);
void O96_Put_Word(uint16_t value);
void O96_Put_Triple(uint32_t value);
void O96_Put_Dword(uint32_t value);
void O96_Put_Offset(uint32_t value, uint8_t seg_id);  // 4 bytes for a far type, else 2
void O96_Put_Index(uint16_t value);
void O96_Put_String(const char* text);                // more than 254 characters: fatal 26
void O96_Fix_Byte(uint8_t value);
void O96_Fix_Word(uint16_t value);
void O96_Fix_Triple(uint32_t value);
void O96_Fix_Dword(uint32_t value);

// Header and end. translator_byte: the version OR 0xE1.
void O96_Put_Mod_Hdr(const char* name, uint8_t translator_byte, const char* date_text);
void O96_Put_Mod_End(bool main_flag, bool error_flag);

// Segment definitions and symbols.
void O96_Put_Seg_Def_Abs(uint8_t seg_id, uint32_t base, uint32_t size);
void O96_Put_Seg_Def_Rel(uint8_t seg_id, uint8_t alignment, uint32_t size);
void O96_Put_Pub_Def(uint8_t seg_id, uint32_t offset, const char* name, uint16_t type_index);
void O96_Put_Loc_Def(uint8_t seg_id, uint32_t offset, const char* name, uint16_t type_index);
void O96_Put_Ext_Def(uint8_t seg_id, const char* name, uint16_t type_index);
void O96_Put_Pub2_Def(uint8_t seg_id, const char* name, uint16_t type_index);  // then O96_Put_Expr

// Content: a segment and offset, then data that continues it (in further records when needed).
void O96_Put_Content(uint8_t seg_id, uint32_t offset);
void O96_Put_Data(const uint8_t* bytes, int n);
void O96_Put_Data_Byte(uint8_t value);
void O96_Put_Data_Word(uint16_t value);
void O96_Put_Data_Triple(uint32_t value);
void O96_Put_Data_Dword(uint32_t value);

// Fixups of the open Content record.
void O96_Put_Fixup(uint8_t fixup_byte, uint16_t location, uint16_t target, uint32_t addend);
void O96_Put_Fixup2(uint16_t location, uint8_t kind_byte);  // then O96_Put_Expr

// Expressions (version 8), into the fixup record while a Content record is open, else into the
// current record.
void O96_Put_Expr_Item(uint8_t code, uint32_t value);
void O96_Put_Expr(const EXP_Node* tree);  // postfix; nothing for an empty tree

// Debug records.
void O96_Put_Line_Num(uint8_t seg_id, uint32_t offset, uint16_t line);
void O96_Put_Line_Num2(uint8_t seg_id, uint16_t file, uint32_t offset, uint16_t line);
void O96_Put_Src_File(const char* name);  // split into pieces of at most 254 characters
void O96_Put_Blk_Def(const char* name, uint8_t seg_id, uint32_t start, uint32_t size, uint16_t type_index);
void O96_Put_Proc_Def(const char* name, uint8_t seg_id, uint32_t start, uint32_t size, uint16_t type_index,
                      uint8_t flags, uint16_t ref_target, uint32_t ref_offset, uint16_t proc_word,
                      uint8_t proc_byte);
void O96_Put_Blk_End();  // written at once
void O96_Put_ModAnc(const char* name);
void O96_Put_ModAnc_Entry(uint8_t seg_id, uint32_t start, uint32_t size);

// Type definition leaves; a definition may run over several Typ_Def records.
void     O96_Put_Leaf(uint8_t code, uint8_t flag);                            // flag is 0 or 0x80
void     O96_Put_Number_Leaf(uint32_t value, uint8_t flag, int width_class);  // 1, 2 or 4
void     O96_Put_Nil_Leaf(uint8_t flag);
void     O96_Put_String_Leaf(const char* text, uint8_t flag);
void     O96_Put_Index_Leaf(uint16_t index, uint8_t flag);
void     O96_Put_Repeat_Leaf(uint8_t flag);
void     O96_Put_Bit_Leaf(uint8_t code, uint8_t b1, uint8_t b2, uint8_t flag);
uint16_t O96_Put_End_Leaf();    // the new output type index
uint16_t O96_Type_Count();      // output index of the last definition written (31: none)
