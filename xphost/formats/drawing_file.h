// Drawing files in and out, whatever their format: JSON or DXF, chosen by
// content when reading (the binary DXF sentinel; JSON when the first
// non-blank character is '{'; else ASCII DXF) and by extension when writing
// (".dxf", ".json"; any other: the format the drawing was read from).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xphost/dxf/mapping/dxf_format.h"
#include "xphost/model/model.h"

namespace xphost {

enum class FileFormat { Json, Dxf };

// What a loaded drawing file keeps for writing it back: a DXF file's
// groups, so that a DXF written over it changes only what the session did.
struct DrawingFile {
  FileFormat format = FileFormat::Json;
  DxfStatePtr dxf;
};

// Loads `path` into `d`.  False with "PATH:LINE: message" (a byte offset for
// a binary DXF), and `d` left as it was; or, when memory runs out, with
// "PATH: out of memory (reading the drawing)" and `d` the empty drawing.
// With `recovered` given, a damaged DXF file is read mended, each repair a
// warning there (readDxf); without, it is refused with a message naming
// --recover.  `blocks` false: a DXF's display list without the entities of
// its block definitions (--no-blocks).
bool loadDrawingFile(const std::string& path, Drawing& d, DrawingFile* file, std::string* err,
                     std::vector<DxfWarning>* recovered = nullptr, bool blocks = true);

// The format an output path asks for, given the input's.
FileFormat outputFormat(const std::string& path, FileFormat input);

// Writes `d` in `format` through `sink`.  A DXF needs the DXF file the
// drawing came from (`file`): the changes since it was loaded go into it
// (once: the file's edits stay made).  `warnings` gets the values the file
// could not hold.  False with a message (and what went to `sink` is no
// drawing file).  `kept`, when given, takes the stretches of a DXF file as
// it was read, in their place among what goes to `sink`: they stay where
// they are while `file` does (OutFile::writeKept).
bool writeDrawingFile(const Drawing& d, DrawingFile* file, FileFormat format,
                      const std::function<void(std::string_view)>& sink, std::vector<DxfWarning>* warnings,
                      std::string* err, const std::function<void(std::string_view)>& kept = nullptr);
// The same to `path` in the format its extension names, by temporary file
// and rename.  False with "PATH: message" (memory that runs out too) and
// nothing written.  `inPlace`: the file is the one the drawing was read
// from, written over as OutFile::open says (through a link, hard links
// refused).
bool saveDrawingFile(const std::string& path, const Drawing& d, DrawingFile* file,
                     std::vector<DxfWarning>* warnings, std::string* err, bool inPlace = false);

// Whether a new layer name can go into the drawing's file: empty, or why not.
std::string layerNameProblem(const DrawingFile& file, const std::string& name);

}  // namespace xphost
