// Error codes seen from the host: codes of the error areas with their messages,
// the binding's own category, Boost's error_code and error_category.
using System;
using System.Collections.Generic;
using Brackenfold.Swig.common;

namespace BindingTests {

public static class ErrorCodeTests {
  static string AreaMessage(string area, string text) {
    return "'Category: struct brackenfold::" + area + ", Message: " + text + "'";
  }

  [Test]
  public static void AreaCodesCarryTheirAreasMessages() {
    var cases = new List<Tuple<Func<int, error_code>, string, int, string>> {
      Tuple.Create((Func<int, error_code>)AVSinkSessionErrors.getErrorCode, "AVSinkSessionErrors", 21950,
                   "Error code - InvalidParams"),
      Tuple.Create((Func<int, error_code>)AVSinkSessionErrors.getErrorCode, "AVSinkSessionErrors", 0, "Success"),
      Tuple.Create((Func<int, error_code>)DriverErrors.getErrorCode, "DriverErrors", 20159, "Error code - NotReady"),
      Tuple.Create((Func<int, error_code>)IpcErrors.getErrorCode, "IpcErrors", 20806,
                   "Error code - SecurityValidationFailure"),
      Tuple.Create((Func<int, error_code>)HidErrors.getErrorCode, "HidErrors", 21121, "Error code - SocketIsDisconnected"),
      // Two areas on one base: the same value, different codes.
      Tuple.Create((Func<int, error_code>)BrackenfoldErrorsStart.getErrorCode, "BrackenfoldErrorsStart", 20001,
                   "Error code - First"),
      Tuple.Create((Func<int, error_code>)ServiceErrors.getErrorCode, "ServiceErrors", 20001,
                   "Error code - AlreadyConnected"),
      Tuple.Create((Func<int, error_code>)BrackenfoldErrorsEnd.getErrorCode, "BrackenfoldErrorsEnd", 25000,
                   "Error code - Last"),
    };
    foreach (var c in cases) {
      using (error_code code = c.Item1(c.Item3)) {
        Check.Equal(c.Item3, code.value(), c.Item2 + " value");
        Check.Equal(AreaMessage(c.Item2, c.Item4), code.message(), c.Item2 + " message");
      }
    }
    using (var area = new DriverErrors()) {
      // An empty object; the operation is static.
    }
    Check.Equal(20000, Common.BFR_ERROR_BASE, "the product's error base");
  }

  [Test]
  public static void TheBindingsOwnCategory() {
    SwigErrorCategory global = Common.GlobalCategory;
    Check.Equal("SwigErrorCategory", global.name(), "name");
    Check.Equal("Swig Error: 42", global.message(42), "message");
    using (error_code seven = global.error_code(7))
    using (error_code minus = global.error_code(-7)) {
      Check.Equal(7, seven.value(), "value");
      Check.Equal("Swig Error: 7", seven.message(), "code message");
      Check.Equal("Swig Error: -7", minus.message(), "negative value");
    }
    error_category asBase = global;
    Check.Equal("SwigErrorCategory", asBase.name(), "through the base type");
    Check.Equal("Swig Error: 1", asBase.message(1), "message through the base type");

    error_code kept;
    using (var own = new SwigErrorCategory()) {
      kept = own.error_code(3);
      using (error_code built = new error_code(5, own)) Check.Equal("Swig Error: 5", built.message(), "made on it");
    }
    Check.Equal("Swig Error: 3", kept.message(), "a code outlives the release of its category");
    kept.Dispose();
    Check.Equal("Swig Error: 4", Common.GlobalCategory.message(4), "the global category is never released");
  }

  [Test]
  public static void BoostErrorCodes() {
    using (var success = new error_code()) {
      Check.Equal(0, success.value(), "the default code");
      Check.Equal("Success", success.message(), "system category's text for 0");
    }
    error_code source = new error_code(9, Common.GlobalCategory);
    var copy = new error_code(source);
    source.Dispose();
    Check.Equal(9, copy.value(), "a copy keeps its value");
    Check.Equal("Swig Error: 9", copy.message(), "and its category");
    copy.Dispose();

    ContainerCheck.NullArgument(() => new error_code(1, null), "boost::system::error_category const & type is null",
                                "null category");
    ContainerCheck.NullArgument(() => new error_code((error_code)null), "boost::system::error_code const & type is null",
                                "null copy source");
  }
}

}
