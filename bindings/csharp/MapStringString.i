/* MapStringString: std::map< std::string, std::string >, the stdMapStringString of the callback kinds. */
#ifndef BF_MAP_STRING_STRING_I
#define BF_MAP_STRING_STRING_I

%include "Map.swg"
%include "StringVector.i"
%template(MapStringString) std::map< std::string, std::string, std::less< std::string > >;
#endif
