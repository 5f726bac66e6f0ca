/* MapUintWString: std::map< unsigned int, std::wstring >, the stdMapUintWstring of the callback kinds. */
#ifndef BF_MAP_UINT_WSTRING_I
#define BF_MAP_UINT_WSTRING_I

%include "Map.swg"
%include "UintVector.i"
%template(MapUintWString) std::map< unsigned int, std::wstring, std::less< unsigned int > >;
#endif
