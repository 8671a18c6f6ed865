; A running Corvane, for the installer and the uninstaller: asked to quit before its files are
; replaced or removed, and started again with the rights it ran with.
!include "LogicLib.nsh"
!include "WinMessages.nsh"

; Corvane's instance window (a message-only window, one per user) and its answer to WM_CLOSE:
; it ends as from its tray's "Quit".
!define CORVANE_INSTANCE_CLASS "CorvaneInstanceWindow"
!define HWND_MESSAGE -3
!define SYNCHRONIZE 0x00100000
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define WAIT_OBJECT_0 0
; TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, MAXIMUM_ALLOWED
!define TOKEN_TO_COPY 0xB
!define MAXIMUM_ALLOWED 0x02000000
!define SECURITY_IMPERSONATION 2
!define TOKEN_PRIMARY 1
!define STARTUPINFOW_SIZE 104
!define PROCESS_INFORMATION_SIZE 24
; How long a Corvane that was asked to quit may take to end (it waits for a firmware upgrade
; under way, which is then better left to finish).
!define CORVANE_QUIT_PATIENCE_MS 20000
; How long it is given before its main window is asked as well (see CloseRunningCorvane).
!define CORVANE_FIRST_PATIENCE_MS 5000

Var CorvaneClosed     ; 1: a running Corvane was asked to quit and has ended
Var CorvaneStillRuns  ; 1: a Corvane did not end, or a file to replace is held open
Var CorvaneUserToken  ; the access token of the Corvane that was asked to quit (the installer's)

!macro CORVANE_CHECK_FILE FILE
  ${If} ${FileExists} "$R0\${FILE}"
    ClearErrors
    FileOpen $R1 "$R0\${FILE}" a
    ${If} ${Errors}
      StrCpy $CorvaneStillRuns 1
    ${Else}
      FileClose $R1
    ${EndIf}
  ${EndIf}
!macroend

!macro CORVANE_RUNNING_FUNCTIONS UN
; Asks each Corvane running on this desktop to quit and waits for it to end. Sets
; $CorvaneClosed when one ended, $CorvaneStillRuns when one did not.
Function ${UN}CloseRunningCorvane
  Push $0
  Push $1
  Push $2
  Push $3
  ${Do}
    FindWindow $0 "${CORVANE_INSTANCE_CLASS}" "" ${HWND_MESSAGE}
    ${If} $0 = 0
      ${ExitDo}
    ${EndIf}
    System::Call "user32::GetWindowThreadProcessId(p r0, *i 0 r1)"
    !if "${UN}" == ""
      ${If} $CorvaneUserToken == ""
        Push $1
        Call KeepUserToken
      ${EndIf}
    !endif
    System::Call "kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2"
    ${If} $2 P= 0
      StrCpy $CorvaneStillRuns 1
      ${ExitDo}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    System::Call "kernel32::WaitForSingleObject(p r2, i ${CORVANE_FIRST_PATIENCE_MS}) i .r3"
    ${If} $3 <> ${WAIT_OBJECT_0}
      ; Corvane 1.1.1 takes no request at its instance window: its main window's close
      ; request (as from its close box) ends it as its tray's "Quit" does.
      Push $1
      Call ${UN}CloseMainWindowOf
      System::Call "kernel32::WaitForSingleObject(p r2, i ${CORVANE_QUIT_PATIENCE_MS}) i .r3"
    ${EndIf}
    System::Call "kernel32::CloseHandle(p r2)"
    ${If} $3 <> ${WAIT_OBJECT_0}
      StrCpy $CorvaneStillRuns 1
      ${ExitDo}
    ${EndIf}
    StrCpy $CorvaneClosed 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sends a close request to the top-level window titled "Corvane" of the process whose id is on
; the stack (shown or hidden to the tray).
Function ${UN}CloseMainWindowOf
  Exch $0
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    FindWindow $1 "" "Corvane" 0 $1
    ${If} $1 = 0
      ${ExitDo}
    ${EndIf}
    System::Call "user32::GetWindowThreadProcessId(p r1, *i 0 r2)"
    ${If} $2 = $0
      SendMessage $1 ${WM_CLOSE} 0 0 /TIMEOUT=5000
      ${ExitDo}
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $CorvaneStillRuns when a file of the package in the folder on the stack cannot be opened
; for writing: a running program (corvane.exe, corvanectl.exe) holds its file so.
Function ${UN}CheckFilesFree
  Exch $R0
  Push $R1
  !include "${CHECK_FILES}"
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro CORVANE_RUNNING_FUNCTIONS ""
!insertmacro CORVANE_RUNNING_FUNCTIONS "un."

; Keeps a copy of the access token of the process whose id is on the stack: the rights of the
; signed-in user that Corvane ran with (not elevated, as the installer is), for StartAsUser.
Function KeepUserToken
  Exch $0
  Push $1
  Push $2
  Push $3
  System::Call "kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r0) p .r1"
  ${If} $1 P<> 0
    System::Call "advapi32::OpenProcessToken(p r1, i ${TOKEN_TO_COPY}, *p 0 r2) i .r3"
    ${If} $3 <> 0
      System::Call "advapi32::DuplicateTokenEx(p r2, i ${MAXIMUM_ALLOWED}, p 0, i ${SECURITY_IMPERSONATION}, \
                    i ${TOKEN_PRIMARY}, *p 0 r3) i .r0"
      ${If} $0 <> 0
        StrCpy $CorvaneUserToken $3
      ${EndIf}
      System::Call "kernel32::CloseHandle(p r2)"
    ${EndIf}
    System::Call "kernel32::CloseHandle(p r1)"
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Starts the program on the stack with the rights of the Corvane that was asked to quit: as the
; signed-in user, never elevated as the installer is. Leaves 1 on the stack when it was started,
; 0 when it was not (no such Corvane, or the system refused).
Function StartAsUser
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 0
  ${If} $CorvaneUserToken != ""
    System::Alloc ${STARTUPINFOW_SIZE}
    Pop $2
    System::Call "*$2(i ${STARTUPINFOW_SIZE})"
    System::Alloc ${PROCESS_INFORMATION_SIZE}
    Pop $3
    StrCpy $4 '"$0"'  ; the command line: the quoted path, which the program reads as its own
    System::Call "advapi32::CreateProcessWithTokenW(p $CorvaneUserToken, i 0, w r0, w r4, i 0, p 0, p 0, \
                  p r2, p r3) i .r1"
    ${If} $1 <> 0
      System::Call "*$3(p .r0, p .r4)"
      System::Call "kernel32::CloseHandle(p r0)"
      System::Call "kernel32::CloseHandle(p r4)"
      StrCpy $1 1
    ${EndIf}
    System::Free $2
    System::Free $3
  ${EndIf}
  StrCpy $0 $1
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
