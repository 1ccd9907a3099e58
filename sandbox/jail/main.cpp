// trelvik-jail: the jail's command (jail.cpp).
#include "jail.h"

int main(int argc, char* argv[]) { return jail::run(argc, argv); }
