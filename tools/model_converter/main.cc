// varkon_model_converter: a network model file to a kernel graph and its constants blob.
#include <iostream>
#include <string>
#include <vector>

#include "tools/model_converter/converter_tool.h"

int main(int argc, char** argv) {
  return varkon::model_converter::ConverterMain(std::vector<std::string>(argv + 1, argv + argc),
                                                std::cout, std::cerr);
}
