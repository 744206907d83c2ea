// Process entry of the desktop application.
#include "app/run.h"

int main(int argc, char** argv) { return vorlane::app::run(argc, argv); }
