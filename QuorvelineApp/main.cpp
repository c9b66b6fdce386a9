#include "QuorvelineApp/shell/quorveline_app.h"

int main(int argc, char** argv) {
    return quorveline::app::QuorvelineApp::main(argc, argv);
}
