#include "app/file_logger.h"

int main() {
    zuxa::initialize_logging("app_log.txt");
    return 0;
}
