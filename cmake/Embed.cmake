# Writes OUTPUT, a C++ source defining zemra::EmbeddedManifest() over the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUTPUT}" "#include <string_view>\nnamespace zemra {\nnamespace {\nconstexpr char kBytes[] = {${body} 0};\n}\nstd::string_view EmbeddedManifest() { return std::string_view(kBytes, sizeof(kBytes) - 1); }\n}\n")
