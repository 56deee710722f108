/*
 * Enters the event loop only if InitInstance succeeds; otherwise the process exits with 1.
 */
#include "app/CTolmexApp.h"

int main(int argc, char** argv) {
    CTolmexApp app(argc, argv);
    if (!app.InitInstance()) {
        return 1;
    }
    return app.exec();
}
