// Norvex Kaelis: the game client's launcher. One window showing the launcher's page.
#include "host/gtk/launcher.hpp"

int main(int argc, char** argv) { return nk::gtk::run_launcher(argc, argv); }
