// A small reader of ELF64 files: the contents of one section, found by name through the
// section header table. zucollect reads the module's version sections this way, from the
// file alone, so that --version neither loads nor runs the module (and works on a module
// built for another processor).
//
// Either byte order is read. Every offset and size is checked against the file's length,
// so a truncated or damaged file gives an error, never a read outside it. One thread.
#pragma once

#include <string>

// The bytes of the section `name` of the ELF64 file at `path` into `contents`. False with
// a one-sentence `error` when the file cannot be read, is not a well-formed ELF64 file,
// has no such section or the section has no bytes in the file (SHT_NOBITS).
bool zcReadElfSection(const std::string& path, const std::string& name,
                      std::string& contents, std::string& error);
