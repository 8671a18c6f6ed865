; The Windows installer of Corvane (makensis; make-installer.cmake passes the defines):
;   VERSION, VERSION_QUAD, OUTFILE, ICON, URL_INFO_ABOUT, INSTALL_FILES, UNINSTALL_FILES, CHECK_FILES,
;   and COMPRESSOR when another than solid LZMA is asked for
; Installs into Program Files with every file next to corvane.exe, adds a Start-menu entry and an
; entry in "Apps & features", and writes an uninstaller that removes exactly what was installed.
; A running Corvane is asked to quit first (and started again after an upgrade); an earlier
; version's own uninstaller removes that version first; the pages speak the user's language.
; Options: /S silent, /AUTOSTART=1 (or 0) start Corvane at the user's sign-in (or not).
; A 64-bit installer: Corvane is a 64-bit program, and it runs where 32-bit programs cannot
; (a 64-bit-only Wine, for one).
Target amd64-unicode
ManifestDPIAware true
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}

!addincludedir "${__FILEDIR__}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\Corvane.lnk"

Name "Corvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "Corvane ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "Corvane"
VIAddVersionKey /LANG=1033 "CompanyName" "Brisco"
VIAddVersionKey /LANG=1033 "FileDescription" "Corvane installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2024 Brisco"

Var Autostart         ; 1: a Run entry starts Corvane at the user's sign-in
Var CorvaneRestarted  ; 1: the Corvane that was asked to quit has been started again

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page: "Run Corvane", and the sign-in check box (in the place of MUI's "Show Readme").
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvane.exe"
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(AutostartText)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION WriteAutostart  ; when checked; FinishPageLeave has written it
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishPageLeave
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!include "languages.nsh"
!include "running-corvane.nsh"

Function .onInit
  ; On an upgrade the choice stays as it was; off on a first install; /AUTOSTART= decides.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Corvane"
  ${If} $0 != ""
    StrCpy $Autostart 1
  ${Else}
    StrCpy $Autostart 0
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "1"
      StrCpy $Autostart 1
    ${ElseIf} $1 == "0"
      StrCpy $Autostart 0
    ${EndIf}
  ${EndIf}
FunctionEnd

; The earlier version (any, older, the same or newer) is removed by its own uninstaller, which
; knows its own files, run in its folder (_?=) so that it is waited for.
Function RemoveEarlierVersion
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\uninstall.exe"
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$0\uninstall.exe" /S _?=$0' $1
  ${If} ${Errors}
  ${OrIf} $1 <> 0
    Call StopUnchanged
  ${EndIf}
  Delete "$0\uninstall.exe"
  RMDir "$0"
FunctionEnd

Function WriteAutostart
  ${If} $Autostart == 1
    WriteRegStr HKCU "${RUN_KEY}" "Corvane" '"$INSTDIR\corvane.exe"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "Corvane"
  ${EndIf}
FunctionEnd

; Nothing has been replaced yet: the installer says so and ends (error level 2). A Corvane it
; asked to quit is started again from where it ran.
Function StopUnchanged
  ${If} $CorvaneClosed == 1
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      Push "$0\corvane.exe"
      Call StartAsUser
      Pop $0
    ${EndIf}
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$(StillRunningText)" /SD IDOK
  SetErrorLevel 2
  Abort
FunctionEnd

Section "Corvane" SectionCorvane
  SetShellVarContext all
  Call CloseRunningCorvane
  ${If} $CorvaneStillRuns == 1
    Call StopUnchanged
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    Push $0
    Call CheckFilesFree
  ${EndIf}
  Push $INSTDIR
  Call CheckFilesFree
  ${If} $CorvaneStillRuns == 1
    Call StopUnchanged
  ${EndIf}
  Call RemoveEarlierVersion

  !include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brisco"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL_INFO_ABOUT}"
  SectionGetSize ${SectionCorvane} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call WriteAutostart

  ${If} $CorvaneClosed == 1
    Push "$INSTDIR\corvane.exe"
    Call StartAsUser
    Pop $CorvaneRestarted
  ${EndIf}
SectionEnd

Function FinishPageShow
  ${NSD_SetState} $mui.FinishPage.ShowReadme $Autostart
  ${If} $CorvaneRestarted == 1
    ${NSD_Uncheck} $mui.FinishPage.Run
  ${EndIf}
FunctionEnd

; The sign-in box as the user leaves it, checked or not.
Function FinishPageLeave
  ${NSD_GetState} $mui.FinishPage.ShowReadme $Autostart
  Call WriteAutostart
FunctionEnd


Section "Uninstall"
  SetShellVarContext all
  Call un.CloseRunningCorvane
  Push $INSTDIR
  Call un.CheckFilesFree
  ${If} $CorvaneStillRuns == 1
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunningText)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "${SHORTCUT}"
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Corvane"
SectionEnd
