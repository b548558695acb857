// Marks a function as an export of libswarmelcore.so. Only functions named fs_... may carry
// it: the library's version script keeps every other symbol local.
#pragma once

#define FS_EXPORT extern "C" __attribute__((visibility("default")))
