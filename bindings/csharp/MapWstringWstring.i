/* MapWstringWstring: std::map< std::wstring, std::wstring >, the stdMapWstringWstring of the callback kinds. */
#ifndef BF_MAP_WSTRING_WSTRING_I
#define BF_MAP_WSTRING_WSTRING_I

%include "Map.swg"
%include "WStringVector.i"
%template(MapWstringWstring) std::map< std::wstring, std::wstring, std::less< std::wstring > >;
#endif
