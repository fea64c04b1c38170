#include "show/startup.h"

int main(int argc, char** argv) { return show::Main(argc, argv, QUORVANE_DATA_DIR); }
