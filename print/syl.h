// syl.h: the symbol table listing: publics with final values after the segment map, then module
// by module (as pass 2 reads them) local symbols, blocks and procedures, and line numbers.
#pragma once
#include <cstdint>

void SYL_Initialize();
void SYL_Heading();
void SYL_Titles();                                   // run before the first entry
void SYL_Publics();
void SYL_Public(uint8_t seg_id, uint16_t type_index, uint32_t value, const char* name);
void SYL_Module(const char* name);
void SYL_Local(uint8_t seg_id, uint16_t type_index, uint32_t value, const char* name);
void SYL_Line(uint8_t seg_id, uint32_t address, uint16_t line);
void SYL_Line_File(uint8_t seg_id, int file_number, uint32_t address, uint16_t line);
void SYL_Block(uint8_t seg_id, uint32_t start, const char* name, bool procedure);
void SYL_Block_End();
void SYL_Conclude();
void SYL_Value(uint8_t seg_id, uint32_t value);       // the 9-character value field
void SYL_Type_Name(uint16_t global_type_index);      // the type's name at the current column
