#include "entry.hpp"

int main(int argc, char** argv) {
  return velk::roomdeck::entry(argc, argv);
}
