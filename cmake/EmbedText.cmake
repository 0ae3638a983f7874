# Writes the text files NAMES (symbol=file pairs separated by "|") into the
# C++ source OUTPUT as NUL-terminated character arrays, so that a program
# carries them without typing them out as string literals.
#   cmake -DOUTPUT=out.cpp "-DNAMES=SYM1=file1|SYM2=file2" -P EmbedText.cmake
string(REPLACE "|" ";" NAMES "${NAMES}")
set(code "// Generated from the files named below; edit those instead.\n")
foreach(pair IN LISTS NAMES)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} symbol)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Line breaks every 16 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
  get_filename_component(fileName "${file}" NAME)
  string(APPEND code "\n// ${fileName}\nextern const char ${symbol}[];\n"
         "const char ${symbol}[] = {\n${bytes}'\\0'};\n")
endforeach()
file(WRITE "${OUTPUT}.part" "${code}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
