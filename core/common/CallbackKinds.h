// The callback kinds of the common module: one function-object type per
// callback signature. Native code takes its completion callbacks and connects
// its signals' slots as these types; the binding turns host callback objects
// into them (bindings/csharp/CallbackImpl.h).
//
// BF_COMMON_CALLBACK_KINDS(X) lists every kind as X(Kind, Result, (Arguments)).
// A function object passed as an argument is written BF_CALLBACK_FN(Kind, (Arguments))
// with the kind it is. The argument types are spelled as the binding spells them
// (int and int32_t, wstring_director, the stdMap... names): the spelling is part
// of the binding's texts. Other modules list their own kinds the same way and
// expand them with the same macros.
#pragma once

#ifndef SWIG
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

// The names under which wide strings and the four text maps appear in the signatures.
typedef std::wstring wstring_director;
typedef std::map<std::string, std::string> stdMapStringString;
typedef std::map<std::string, std::wstring> stdMapStringWstring;
typedef std::map<uint32_t, std::wstring> stdMapUintWstring;
typedef std::map<std::wstring, std::wstring> stdMapWstringWstring;

#define BF_CALLBACK_FN(Kind, ARGS) boost::function< void ARGS >
#endif

// clang-format off
#define BF_COMMON_CALLBACK_KINDS(X) \
    X(AddressCallback, void, (boost::asio::ip::address)) \
    X(AddressErrorCodeCallback, void, (boost::asio::ip::address,boost::system::error_code)) \
    X(BoolCallback, void, (bool)) \
    X(BoolRequestCallback, bool, ()) \
    X(BoolStringCallback, void, (bool,std::string)) \
    X(BoolStringErrorCodeCallback, void, (bool,std::string,boost::system::error_code)) \
    X(BoolStringStringCallback, void, (bool,std::string,std::string)) \
    X(BoolWithErrorCallback, void, (bool,boost::system::error_code)) \
    X(ByteArrayCallback, void, (std::vector< uint8_t >)) \
    X(ByteArrayErrorCodeCallback, void, (std::vector< uint8_t >,boost::system::error_code)) \
    X(DoubleAddressCallbackErrorCodeCallback, void, (boost::asio::ip::address,boost::asio::ip::address,BF_CALLBACK_FN(ErrorCodeCallback, (boost::system::error_code)))) \
    X(DoubleAddressErrorCodeCallback, void, (boost::asio::ip::address,boost::asio::ip::address,boost::system::error_code)) \
    X(ErrorCodeCallback, void, (boost::system::error_code)) \
    X(ErrorCodeConstRefCallback, void, (boost::system::error_code const &)) \
    X(FourStringCallback, void, (std::string,std::string,std::string,std::string)) \
    X(IntBoolCallback, void, (int,bool)) \
    X(IntCallback, void, (int)) \
    X(IntCallbackEvent, void, (BF_CALLBACK_FN(IntCallback, (int)))) \
    X(IntCallbackFunction, void, (int32_t,BF_CALLBACK_FN(ErrorCodeCallback, (boost::system::error_code)))) \
    X(IntErrorCodeCallback, void, (int,boost::system::error_code)) \
    X(IntIntString, void, (int32_t,int32_t,std::string)) \
    X(IntWithIntCallback, void, (int,BF_CALLBACK_FN(IntCallback, (int)))) \
    X(LongCallback, void, (int64_t)) \
    X(StringBoolCallback, void, (std::string,bool)) \
    X(StringCallback, void, (std::string)) \
    X(StringCallbackEvent, void, (BF_CALLBACK_FN(StringCallback, (std::string)))) \
    X(StringIntCallback, void, (std::string,int)) \
    X(StringIntStringWithErrorCallback, void, (std::string,int,std::string,boost::system::error_code)) \
    X(StringIntWithErrorCallback, void, (std::string,int,boost::system::error_code)) \
    X(StringStringMapCallback, void, (stdMapStringString)) \
    X(StringStringMapErrorCallback, void, (stdMapStringString,boost::system::error_code)) \
    X(StringTwoIntCallback, void, (std::string,int,int)) \
    X(StringTwoIntErrorCodeCallback, void, (std::string,int,int,boost::system::error_code)) \
    X(StringTwoUintErrorCodeCallback, void, (std::string,uint32_t,uint32_t,boost::system::error_code)) \
    X(StringTwoUintStringErrorCodeCallback, void, (std::string,uint32_t,uint32_t,std::string,boost::system::error_code)) \
    X(StringWStringMapErrorCallback, void, (stdMapStringWstring,boost::system::error_code)) \
    X(StringWithErrorCallback, void, (std::string,boost::system::error_code)) \
    X(StringWithErrorCallbackEvent, void, (BF_CALLBACK_FN(StringWithErrorCallback, (std::string,boost::system::error_code)))) \
    X(StringWstringCallback, void, (std::string,wstring_director)) \
    X(StringWstringMapCallback, void, (stdMapStringWstring)) \
    X(ThreeIntCallback, void, (int32_t,int32_t,int32_t)) \
    X(ThreeIntErrorCodeCallback, void, (int,int,int,boost::system::error_code)) \
    X(ThreeStringCallback, void, (std::string,std::string,std::string)) \
    X(TwoBoolCallback, void, (bool,bool)) \
    X(TwoByteArrayCallback, void, (std::vector< uint8_t >,std::vector< uint8_t >)) \
    X(TwoIntCallback, void, (int,int)) \
    X(TwoIntDoubleIntCallback, void, (int,int,double,int)) \
    X(TwoIntErrorCodeCallback, void, (int,int,boost::system::error_code)) \
    X(TwoStringCallback, void, (std::string,std::string)) \
    X(TwoStringErrorCodeCallback, void, (std::string,std::string,boost::system::error_code)) \
    X(TwoStringIntErrorCodeCallback, void, (std::string,std::string,int,boost::system::error_code)) \
    X(TwoUIntOneIntReturnBoolCallback, bool, (uint32_t,uint32_t,int32_t)) \
    X(TwoUIntReturnBoolCallback, bool, (uint32_t,uint32_t)) \
    X(TwoUintCallback, void, (uint32_t,uint32_t)) \
    X(TwoUintsIntCallback, void, (uint32_t,uint32_t,int32_t)) \
    X(TwoUlongCallback, void, (uint64_t,uint64_t)) \
    X(TwoWstringCallback, void, (wstring_director,wstring_director)) \
    X(UintCallback, void, (uint32_t)) \
    X(UintErrorCodeCallback, void, (uint32_t,boost::system::error_code)) \
    X(UintWStringMapCallback, void, (stdMapUintWstring)) \
    X(UlongCallback, void, (uint64_t)) \
    X(VoidCallback, void, ()) \
    X(WStringCallback, void, (wstring_director)) \
    X(WStringIntWithErrorCallback, void, (wstring_director,int,boost::system::error_code)) \
    X(WStringWStringMapCallback, void, (stdMapWstringWstring)) \
    X(WStringWStringMapErrorCallback, void, (stdMapWstringWstring,boost::system::error_code)) \
    X(WstringWithErrorCallback, void, (wstring_director,boost::system::error_code))

// clang-format on

#ifndef SWIG
// The function-object type of each kind: BoolCallback is boost::function< void (bool) >.
#define BF_DECLARE_CALLBACK_TYPE(Kind, R, ARGS) typedef boost::function< R ARGS > Kind;
BF_COMMON_CALLBACK_KINDS(BF_DECLARE_CALLBACK_TYPE)
#endif
