// The program entry; the command-line arguments are accepted and ignored.
#include "driver/driver.h"

int main(int, char **) {
  return DriverRunJournaled();
}
