// The banner that every run but a help or a version request shows first.
#pragma once

void PrintBanner();
