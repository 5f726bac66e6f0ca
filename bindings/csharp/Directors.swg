/* Directors of classes that the host holds through shared-pointer handles.
 *
 * SWIG's <Class>_director_connect casts the handle's object to the director without
 * a check: connecting an object that native code made (not a director) would write
 * the delegates into that object. Around the class's declaration,
 *
 *   BF_SWIG_CHECKED_DIRECTOR_CONNECT(avstack_base, IMediaBuffer, brackenfold::IMediaBuffer)
 *   ... the class ...
 *   BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(avstack_base, IMediaBuffer, brackenfold::IMediaBuffer, 19)
 *
 * renames the generated export and puts one of the same name in its place that
 * connects the delegates only when the object is a director of that very class
 * (19: the number of the director's delegates). The renamed function is not
 * exported (the library's version script keeps only the binding's names).
 *
 * BF_SWIG_CHECKED_PLAIN_DIRECTOR_CONNECT and _END: the same for a class held by the
 * object's plain address (a null address is left alone too).
 *
 * BF_SWIG_SHARED_PTR_DIRECTOR_RESULT(QClass, CSClass): a shared pointer that a host
 * override returns crosses as its handle, which stays the host's; what the override
 * raises stays in the host (the frame's rule).
 */
#ifndef BF_DIRECTORS_SWG
#define BF_DIRECTORS_SWG

/* A fragment, so that every module using the macros gets it (also when it imported
 * this file through another module). */
%fragment("bf_checked_director_connect", "header") %{
#include <boost/preprocessor/repetition/enum_params.hpp>
#include <boost/preprocessor/repetition/repeat.hpp>

#define BF_SWIG_DIRECTOR_CALLBACK_PARAM(z, n, Director) , Director::SWIG_Callback##n##_t callback##n
%}

%define BF_SWIG_CHECKED_DIRECTOR_CONNECT(NS, Class, QClass)
%fragment("bf_checked_director_connect");
%wrapper %{
#define CSharp_BrackenfoldfSwigf##NS##_##Class##_director_connect___ bf_unchecked_director_connect_##NS##_##Class
%}
%enddef

%define BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(NS, Class, QClass, Count)
%wrapper %{
#undef CSharp_BrackenfoldfSwigf##NS##_##Class##_director_connect___
SWIGEXPORT void SWIGSTDCALL CSharp_BrackenfoldfSwigf##NS##_##Class##_director_connect___(
    void *objarg BOOST_PP_REPEAT(Count, BF_SWIG_DIRECTOR_CALLBACK_PARAM, SwigDirector_##Class)) {
  boost::shared_ptr< QClass > *obj = (boost::shared_ptr< QClass > *)objarg;
  if (dynamic_cast<SwigDirector_##Class *>(obj->get()))
    bf_unchecked_director_connect_##NS##_##Class(objarg, BOOST_PP_ENUM_PARAMS(Count, callback));
}
%}
%enddef

/* The same for a class the host holds by the object's plain address: a null address,
 * or an object that is not a director of that very class, is left as it is. */
%define BF_SWIG_CHECKED_PLAIN_DIRECTOR_CONNECT(NS, Class, QClass)
BF_SWIG_CHECKED_DIRECTOR_CONNECT(NS, Class, QClass)
%enddef

%define BF_SWIG_CHECKED_PLAIN_DIRECTOR_CONNECT_END(NS, Class, QClass, Count)
%wrapper %{
#undef CSharp_BrackenfoldfSwigf##NS##_##Class##_director_connect___
SWIGEXPORT void SWIGSTDCALL CSharp_BrackenfoldfSwigf##NS##_##Class##_director_connect___(
    void *objarg BOOST_PP_REPEAT(Count, BF_SWIG_DIRECTOR_CALLBACK_PARAM, SwigDirector_##Class)) {
  if (dynamic_cast<SwigDirector_##Class *>((QClass *)objarg))
    bf_unchecked_director_connect_##NS##_##Class(objarg, BOOST_PP_ENUM_PARAMS(Count, callback));
}
%}
%enddef

%define BF_SWIG_SHARED_PTR_DIRECTOR_RESULT(QClass, CSClass)
%typemap(csdirectorout) boost::shared_ptr< QClass >
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => CSClass.getCPtr($cscall).Handle)"
%enddef

#endif
