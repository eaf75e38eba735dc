#include "common/env.h"

static Env* g_env = nullptr;

Env* CurrentEnv() { return g_env ? g_env : PosixEnv(); }

void SetEnv(Env* env) { g_env = env; }
