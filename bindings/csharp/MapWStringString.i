/* MapWStringString: std::map< std::wstring, std::string >. */
#ifndef BF_MAP_WSTRING_STRING_I
#define BF_MAP_WSTRING_STRING_I

%include "Map.swg"
%include "WStringVector.i"
%template(MapWStringString) std::map< std::wstring, std::string, std::less< std::wstring > >;
#endif
