/* The CommonOsal binding module: it wraps nothing and exports only its registration. */
%module(directors="1") CommonOsal
%include "BindingFrame.swg"
