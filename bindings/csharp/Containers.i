/* The containers of the common module: vectors, maps, key-value records. Each has
 * a file of its own that another interface may %include on its own. */
#ifndef BF_CONTAINERS_I
#define BF_CONTAINERS_I

%include "ByteVector.i"
%include "IntVector.i"
%include "UintVector.i"
%include "StringVector.i"
%include "WStringVector.i"

%include "MapStringString.i"
%include "MapStringWString.i"
%include "MapUintWString.i"
%include "MapWStringString.i"
%include "MapWstringWstring.i"
/* The string maps the callback kinds carry are all declared. */
#define BF_SWIG_STRING_MAPS_DECLARED
%include "KVStore.i"

#endif
