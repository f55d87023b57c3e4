' Reads tags of two servers, lists a server's tags and types, and follows a switch-over of a
' redundant pair and back: the read of the answering-host tag moves to the other host and back.
Option Explicit
Dim mx, tag, value, quality, stamp, unit, names, types, host, control

Set mx = CreateObject("Oltrix.QvTTMx.1")

' The names of a list, separated by commas (Wine's VBScript has no Join).
Function JoinNames(list)
    Dim index
    JoinNames = ""
    For index = LBound(list) To UBound(list)
        If index > LBound(list) Then JoinNames = JoinNames & ", "
        JoinNames = JoinNames & list(index)
    Next
End Function

' A script's variables are variants. The value is a VARIANT and comes back by reference; quality,
' time stamp and unit are typed outputs, which refuse a variant: the script passes them by value,
' in parentheses, and gets only the value.
For Each tag In Array("Plant7::Motor1.Speed", "Plant7::Motor1.Current", "Plant9::Tank1.Level")
    mx.ReadTagData tag, value, (quality), (stamp), (unit)
    WScript.Echo tag & " = " & value
Next
On Error Resume Next
mx.ReadTagData "Plant7::Motor1.Speed", value, quality, stamp, unit
WScript.Echo "typed outputs as variables: error " & Err.Number
Err.Clear
On Error GoTo 0

mx.EnumData 0, "Plant7::", names, 0
WScript.Echo "Plant7:: tags: " & JoinNames(names)
mx.GetAllTypes "Plant9::", types
WScript.Echo "Plant9:: types: " & JoinNames(types)

On Error Resume Next
mx.ReadTagData "Plant7::NoSuchTag", value, (quality), (stamp), (unit)
WScript.Echo "Plant7::NoSuchTag: error " & Hex(Err.Number)
Err.Clear
On Error GoTo 0

' The stand-in runtime's control switches the pair over and back, so each run prints the same.
' The component hears of a switch-over on its notification thread, a moment after the control's
' call: the script reads until the answer comes from the new master. Each read is a call into the
' component, so the loop needs no WScript.Sleep (which Wine's cscript does not have).
Sub SwitchOverAndFollow(what)
    Dim master, i
    master = control.SwitchOver("Plant7")
    WScript.Echo what & " " & master
    For i = 1 To 100000
        mx.ReadTagData "Plant7::$Host", host, (quality), (stamp), (unit)
        If host = master Then Exit For
    Next
    WScript.Echo "Plant7:: served by " & host
End Sub

mx.ReadTagData "Plant7::$Host", host, (quality), (stamp), (unit)
WScript.Echo "Plant7:: served by " & host
Set control = CreateObject("TTMx.StandinRuntime.1")
SwitchOverAndFollow "switched over to"
SwitchOverAndFollow "switched back to"
