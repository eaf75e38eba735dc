/*
 * Picks the Env in use: the one set, else the platform's.
 */
#include "common/env.h"

static Env* g_env = nullptr;

#ifdef _WIN32
Env* CurrentEnv() { return g_env ? g_env : Win32Env(); }
#else
Env* CurrentEnv() { return g_env ? g_env : PosixEnv(); }
#endif

void SetEnv(Env* env) { g_env = env; }
