#pragma once
// The fields of a form body, apart from reading it off the socket.
#include "terminal/web/server.h"

// Splits `body` into fields at "&", each name and value decoded in place
// ("+" and percent escapes); values are heap copies (null without "="). Null when
// memory is short.
nv_list* form_fields(char* body);
