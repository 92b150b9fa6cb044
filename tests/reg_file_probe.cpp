// Prints what the settings reader makes of a registry file, one line per value in the reader's
// order: "key<TAB>name<TAB>type<TAB>data in hex", key and name folded. For comparing the
// reader with the registry editor.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/reg_file.h"
#include "common/text.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: reg_file_probe FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  if (!(bytes << in.rdbuf())) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  for (const auto& entry : common::RegFile::Parse(bytes.str()).Entries()) {
    std::printf("%s\t%s\t%u\t", common::ToUtf8(entry.key).c_str(),
                common::ToUtf8(entry.name).c_str(), static_cast<unsigned>(entry.value.type));
    for (uint8_t byte : entry.value.data) std::printf("%02x", byte);
    std::printf("\n");
  }
  return 0;
}
