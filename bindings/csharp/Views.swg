/* Views: proxies of records that live inside another object (a frame's event
 * record, a native object's signal). A view never frees its record, and it holds a reference to the proxy of
 * the object the record lives in, so a collection cannot free that object while the
 * view is used (the view would read freed memory).
 *
 * BF_SWIG_RECORD_VIEW(QType) gives the proxy of QType a factory
 *
 *   public static <Proxy> View(IntPtr address, object owner)
 *
 * over any record address: owner is the proxy of the object that holds the record
 * (null when the caller keeps the record alive itself). A null address is refused.
 * C# side only: the record's exports stay as they are.
 */
#ifndef BF_VIEWS_SWG
#define BF_VIEWS_SWG

%define BF_SWIG_RECORD_VIEW(QType)
%typemap(cscode) QType %{
  private object swigOwner;

  public static $csclassname View(global::System.IntPtr address, object owner) {
    if (address == global::System.IntPtr.Zero) throw new global::System.ArgumentNullException("address");
    $csclassname view = new $csclassname(address, false);
    view.swigOwner = owner;
    return view;
  }
%}
%enddef

/* BF_SWIG_OWNED_VIEW(QType): QType is only ever handed out from inside another
 * object (a signal member of a native object). Its proxy gets the field
 *
 *   internal object swigOwner;
 *
 * and every getter of a member variable of that type sets it to the proxy the
 * getter was called on, so the owner lives at least as long as the view. A static
 * member variable of the type has no owning proxy and must not be declared.
 */
%define BF_SWIG_OWNED_VIEW(QType)
%typemap(cscode) QType %{
  internal object swigOwner;
%}
%typemap(csvarout, excode=SWIGEXCODE2) QType, QType * %{
    get {
      global::System.IntPtr cPtr = $imcall;
      $csclassname ret = (cPtr == global::System.IntPtr.Zero) ? null : new $csclassname(cPtr, false);$excode
      if (ret != null) ret.swigOwner = this;
      return ret;
    } %}
%enddef

#endif
