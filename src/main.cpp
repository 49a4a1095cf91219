#include "driver/quendar_main.hpp"

int main(int argc, char** argv) { return quendar::quendar_main(argc, argv); }
