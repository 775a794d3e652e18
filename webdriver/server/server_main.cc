/*
 * Hands the arguments to RunServer and exits with its result.
 */
#include "webdriver/server/server.h"

int main(int argc, char** argv) { return webdriver::RunServer(argc, argv); }
