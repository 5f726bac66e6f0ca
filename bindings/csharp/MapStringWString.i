/* MapStringWString: std::map< std::string, std::wstring >, the stdMapStringWstring of the callback kinds. */
#ifndef BF_MAP_STRING_WSTRING_I
#define BF_MAP_STRING_WSTRING_I

%include "Map.swg"
%include "StringVector.i"
%template(MapStringWString) std::map< std::string, std::wstring, std::less< std::string > >;
#endif
