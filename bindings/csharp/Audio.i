/* The Audio binding module: the audio devices state and its callback kind. */
%module(directors="1") Audio
%include "BindingFrame.swg"
