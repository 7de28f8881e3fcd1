# Writes a C++ source holding files as byte arrays, for a program that serves them from memory.
# cmake -DOUTPUT=<file.cpp> -DFILES=<a;b;...> -DBASE=<folder> -P embed_files.cmake
# The table it defines is declared in tools/orvanectl/ui_files.h.
set(body "// Generated from the files under tools/orvanectl/ui_page at build time; do not edit.\n")
string(APPEND body "#include \"tools/orvanectl/ui_files.h\"\n\nnamespace orvane::ctl {\n\nnamespace {\n")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${BASE}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of a readable length.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"${file}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\n} // namespace\n\nconst std::vector<EmbeddedFile> &UiFiles() {\n")
string(APPEND body "    static const std::vector<EmbeddedFile> files = {\n${entries}    };\n    return files;\n}\n\n")
string(APPEND body "} // namespace orvane::ctl\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
