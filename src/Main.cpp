// Entry point. The command line is ignored.
#include "KelvaneTempClear.h"

int main() {
  KelvaneTempClear::ProgramMain();
}
