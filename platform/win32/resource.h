#pragma once

// Resource ids shared by the .rc files and the code that loads them.
#define IDI_ROMWRIGHT 1
