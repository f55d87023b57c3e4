// The JScript client. JScript passes every argument by value, so the outputs of the tag-table
// methods (all of them out arguments) never come back to it: it sees whether each call succeeds
// and the failure codes. The runtime's control answers by return values, which JScript gets.
var mx = new ActiveXObject("Oltrix.QvTTMx.1");
var control = new ActiveXObject("TTMx.StandinRuntime.1");
var value, quality, stamp, unit, names;

function code(e) {
    return "0x" + (e.number >>> 0).toString(16).toUpperCase();
}
function attempt(what, call) {
    try {
        call();
        return what + ": ok";
    } catch (e) {
        return what + ": error " + code(e);
    }
}
function read(tag) {
    return attempt("ReadTagData " + tag, function () { mx.ReadTagData(tag, value, quality, stamp, unit); });
}
// Reads until the answer is `wanted`: the component follows the service on its notification thread.
// Each read is a call into the component, so the loop needs no WScript.Sleep (Wine has none).
function readUntil(tag, wanted) {
    var line = read(tag);
    for (var i = 0; i < 100000 && line != wanted; ++i) {
        line = read(tag);
    }
    return line;
}

WScript.Echo(read("Plant7::Motor1.Speed"));
WScript.Echo(read("Plant9::Tank1.Level"));
WScript.Echo(read("Plant7::NoSuchTag"));
WScript.Echo(read("Nowhere::Motor1.Speed"));
// The platform's dispatch takes ReadTagData's outputs given by value, but refuses a value given
// for EnumData's out VARIANT with a type mismatch (so under Wine; the same for GetAllTypes).
WScript.Echo(attempt("EnumData Plant7::", function () { mx.EnumData(0, "Plant7::", names, 0); }));
WScript.Echo(attempt("ReadTagData with two arguments", function () { mx.ReadTagData("Plant7::Motor1.Speed", value); }));
WScript.Echo(attempt("GetAllServerPrefixes", function () { mx.GetAllServerPrefixes(0, 0); }));

control.SetHostUp("PC7A", false);
WScript.Echo("PC7A down, Plant7 master: " + control.Master("Plant7"));
WScript.Echo(read("Plant7::Motor1.Speed"));
control.SetHostUp("PC7B", false);
WScript.Echo("PC7B down, Plant7 master: " + control.Master("Plant7"));
WScript.Echo(readUntil("Plant7::Motor1.Speed", "ReadTagData Plant7::Motor1.Speed: error 0x80010108"));
control.SetHostUp("PC7A", true);
WScript.Echo("PC7A up, Plant7 master: " + control.Master("Plant7"));
WScript.Echo(readUntil("Plant7::Motor1.Speed", "ReadTagData Plant7::Motor1.Speed: ok"));
control.SetHostUp("PC7B", true);
WScript.Echo("PC7B up, Plant7 master: " + control.Master("Plant7"));
