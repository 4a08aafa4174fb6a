#include "app/start_app_gui.h"

int main() {
    return zuxa::start_app_gui();
}
