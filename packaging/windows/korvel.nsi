; The Korvel setup program: a 64-bit NSIS 3 installer, made by
; scripts/package.sh, which defines (from the descriptor, through the build):
;   PRODUCT_NAME PRODUCT_VERSION VERSION_NUMBERS PUBLISHER IDENTIFIER DESCRIPTION
; and the files and the output:
;   PROGRAM (the stripped korvel.exe) ICON SIGNATURE_CHECK OUTFILE
;   SIGN_COMMAND (optional: signs the uninstaller as it is written)
;
; What it does, its switches and its exit codes: docs/install.md.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include TextFunc.nsh
!include WinMessages.nsh
!include x64.nsh

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

; Registry keys, under HKCU (per user) or HKLM (per machine) through SHCTX.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define IDENTITY_KEY "Software\Classes\AppUserModelId\${IDENTIFIER}"
; Where an elevated (per-machine) setup or uninstaller keeps its helpers:
; NSIS's plug-ins, the bootstrapper's check and the downloaded bootstrapper.
; Not the user's temporary folder, which the user's other programs, not
; elevated, can write to (and so swap what the elevated one loads or starts),
; but a folder in Program Files, where only administrators can create or
; write anything. NSIS removes it when the setup ends.
!define ADMIN_HELPERS_DIR "$PROGRAMFILES64\${PRODUCT_NAME} setup files"
; The class of the program's window, which the setup asks to close.
!define WINDOW_CLASS "KorvelWindow"

; Microsoft's WebView2 Runtime (Evergreen, stable channel) and where its
; bootstrapper is published.
!define WEBVIEW2_CLIENT_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

; The shortcut property that carries the AppUserModelID.
!define PKEY_APPUSERMODEL_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"

; Exit codes (also in docs/install.md); 1 and 2 are NSIS's own (cancelled by
; the user, stopped by an error such as a file that cannot be written).
!define EXIT_NOT_ADMIN 10
!define EXIT_STILL_RUNNING 11
!define EXIT_NEWER_INSTALLED 12
!define EXIT_DOWNLOAD_FAILED 20
!define EXIT_SIGNATURE_REFUSED 21
!define EXIT_BOOTSTRAPPER_FAILED 22
!define EXIT_BOOTSTRAPPER_MISSING 23

Var AllUsers        ; 1: per-machine
Var RuntimeChoice   ; "", "skip" or a local bootstrapper's path
Var RuntimeUrl      ; where the bootstrapper is downloaded from
Var LogFile         ; /LOG=: each step, one line

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
; Per machine the setup runs elevated, and so would a program it starts: there
; the finish page offers no start (the program is in the Start menu).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartKorvel
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Puts the plug-ins folder in ADMIN_HELPERS_DIR: before the first plug-in
; call, which would make it in the user's temporary folder.
!macro UseAdministratorsHelpersFolder
  RMDir /r "${ADMIN_HELPERS_DIR}"
  ClearErrors
  CreateDirectory "${ADMIN_HELPERS_DIR}"
  ${IfNot} ${Errors}
    UnsafeStrCpy $PLUGINSDIR "${ADMIN_HELPERS_DIR}"
  ${EndIf}
!macroend

; A step's line: in the details list and in the /LOG= file.
!macro Log text
  DetailPrint "${text}"
  ${If} $LogFile != ""
    FileOpen $9 "$LogFile" a
    FileSeek $9 0 END
    FileWrite $9 "${text}$\r$\n"
    FileClose $9
  ${EndIf}
!macroend

; Stops the setup with its own exit code, saying why (a message box, skipped
; when silent, and the log).
!macro Fail code text
  !insertmacro Log "error: ${text}"
  MessageBox MB_ICONSTOP|MB_OK "${text}" /SD IDOK
  SetErrorLevel ${code}
  Quit
!macroend

; The value of the command-line switch named on the stack (as "/NAME=") in
; $R1, the error flag set when it is not there: the text after it up to the
; next " /" (so a URL or a path may hold "/"), without surrounding quotes.
; Switch names are matched without regard to case.
!macro SwitchValueFunction un
Function ${un}SwitchValue
  Exch $0
  Push $1
  Push $2
  Push $3
  ${GetParameters} $3
  StrCpy $3 " $3"
  StrCpy $0 " $0"
  StrLen $2 $0
  StrCpy $1 0
  ClearErrors
  ${Do}
    StrCpy $R1 $3 $2 $1
    ${If} $R1 == ""
      SetErrors
      ${Break}
    ${ElseIf} $R1 == $0
      IntOp $1 $1 + $2
      StrCpy $R1 $3 "" $1
      StrCpy $1 0
      ${Do}
        StrCpy $2 $R1 2 $1
        ${IfThen} $2 == "" ${|} ${Break} ${|}
        ${IfThen} $2 == " /" ${|} ${Break} ${|}
        IntOp $1 $1 + 1
      ${Loop}
      StrCpy $R1 $R1 $1
      StrCpy $2 $R1 1
      ${If} $2 == '"'
        StrCpy $R1 $R1 -1 1
      ${EndIf}
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro SwitchValueFunction ""
!insertmacro SwitchValueFunction "un."

; Waits, up to a minute, until the file on the stack is free: gone, or open
; for writing without sharing. A running program's own file is not (the system
; keeps it while the process lives, windows or not), nor the lock file the web
; engine's processes keep in a data folder while they use it. Sets the error
; flag when it is still held.
!macro WaitUntilFreeFunction un
Function ${un}WaitUntilFree
  Exch $0
  Push $1
  Push $2
  StrCpy $2 0
  ClearErrors
  ${Do}
    ${IfNot} ${FileExists} $0
      ${Break}
    ${EndIf}
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
    System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r1'
    ${If} $1 P<> -1
      System::Call 'kernel32::CloseHandle(p r1)'
      ${Break}
    ${EndIf}
    ${If} $2 == 0
      !insertmacro Log "Waiting for $0 to be released"
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 240
      SetErrors
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WaitUntilFreeFunction ""
!insertmacro WaitUntilFreeFunction "un."

; The web engine's lock file in the user's data folder: its processes hold it
; until the last of them has let go of the folder.
!define ENGINE_LOCK_FILE "${IDENTIFIER}\EBWebView\lockfile"

; Deletes a file, trying again for five seconds while it is in use (a virus
; scanner or the search indexer reading it, a process just ending).
!macro DeleteRetrying file
  StrCpy $8 0
  ${Do}
    Delete "${file}"
    ${IfNot} ${FileExists} "${file}"
      ${Break}
    ${EndIf}
    IntOp $8 $8 + 1
    ${IfThen} $8 >= 20 ${|} ${Break} ${|}
    Sleep 250
  ${Loop}
!macroend

; A running Korvel is asked to close (its window gets WM_CLOSE) and given ten
; seconds; then its process, which may still be ending with no window, and
; the web engine's processes, which end after it, are waited for. If either is
; still there the setup stops.
!macro CloseKorvelFunction un
Function ${un}CloseKorvel
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 == 0
    Goto waitForProcesses
  ${EndIf}
  !insertmacro Log "Asking the running ${PRODUCT_NAME} to close"
  SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  StrCpy $1 0
  ${Do}
    Sleep 250
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      Goto waitForProcesses
    ${EndIf}
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 40
  !insertmacro Fail ${EXIT_STILL_RUNNING} "${PRODUCT_NAME} is running and did not close. Close it, then run this again."
waitForProcesses:
  Push "$INSTDIR\korvel.exe"
  Call ${un}WaitUntilFree
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_STILL_RUNNING} "${PRODUCT_NAME} ($INSTDIR\korvel.exe) is still running. Close it, then run this again."
  ${EndIf}
  ; The engine's data is the user's, wherever the program is installed.
  SetShellVarContext current
  StrCpy $0 "$LOCALAPPDATA\${ENGINE_LOCK_FILE}"
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${EndIf}
  Push $0
  Call ${un}WaitUntilFree
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_STILL_RUNNING} "The web engine of ${PRODUCT_NAME} is still running. Close ${PRODUCT_NAME}, then run this again."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CloseKorvelFunction ""
!insertmacro CloseKorvelFunction "un."

; The installed runtime's version in $R9, "" when none: Microsoft's documented
; registrations, per machine (the 32-bit registry view) and per user; an empty
; version or 0.0.0.0 means none.
Function RuntimeVersion
  SetRegView 32
  ReadRegStr $R9 HKLM "${WEBVIEW2_CLIENT_KEY}" "pv"
  SetRegView 64
  ${If} $R9 == "0.0.0.0"
    StrCpy $R9 ""
  ${EndIf}
  ${If} $R9 == ""
    ReadRegStr $R9 HKCU "${WEBVIEW2_CLIENT_KEY}" "pv"
    ${If} $R9 == "0.0.0.0"
      StrCpy $R9 ""
    ${EndIf}
  ${EndIf}
FunctionEnd

; The WebView2 Runtime step: nothing when a runtime is installed or the step
; is skipped; else the bootstrapper (the one named, or Microsoft's, downloaded
; and its signature checked) run silently. Runs before any file is written.
Function RuntimeStep
  ${If} $RuntimeChoice == "skip"
    !insertmacro Log "WebView2 Runtime: step skipped"
    Return
  ${EndIf}
  Call RuntimeVersion
  ${If} $R9 != ""
    !insertmacro Log "WebView2 Runtime: $R9 is installed"
    Return
  ${EndIf}
  ${If} $RuntimeChoice != ""
    StrCpy $R8 $RuntimeChoice
    ${IfNot} ${FileExists} $R8
      !insertmacro Fail ${EXIT_BOOTSTRAPPER_MISSING} "The WebView2 Runtime bootstrapper $R8 does not exist."
    ${EndIf}
    !insertmacro Log "WebView2 Runtime: not installed; running $R8"
  ${Else}
    InitPluginsDir
    StrCpy $R8 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
    !insertmacro Log "WebView2 Runtime: not installed; downloading its bootstrapper from $RuntimeUrl to $R8"
    ; BINDF_GETNEWESTVERSION: never a copy from the browser's cache.
    System::Call 'urlmon::URLDownloadToFileW(p 0, w "$RuntimeUrl", w "$R8", i 0x10, p 0) i .r0'
    ; A server's error page is no download either: a program starts with "MZ".
    StrCpy $1 ""
    ${If} $0 == 0
      ClearErrors
      FileOpen $2 $R8 r
      ${IfNot} ${Errors}
        FileReadByte $2 $1
        FileReadByte $2 $3
        FileClose $2
        StrCpy $1 "$1 $3"
      ${EndIf}
    ${EndIf}
    ${If} $1 != "77 90"
      Delete $R8
      !insertmacro Fail ${EXIT_DOWNLOAD_FAILED} "The WebView2 Runtime could not be downloaded from $RuntimeUrl (error $0). Check the connection and run the setup again, or install the runtime first."
    ${EndIf}
    ; The check starts the bootstrapper itself, from the file it checked and
    ; holds open until the process runs: the folder is the user's temporary
    ; one, where another program of the user could put a file of its own in
    ; its place between a check and a start by name.
    File "/oname=$PLUGINSDIR\signature_check.exe" "${SIGNATURE_CHECK}"
    !insertmacro Log "WebView2 Runtime: checking the bootstrapper's signature; running it if it is Microsoft's"
    nsExec::ExecToStack '"$PLUGINSDIR\signature_check.exe" --run "$R8" /silent /install'
    Pop $0
    Pop $1
    ${TrimNewLines} $1 $1
    ${If} $0 == 1
    ${OrIf} $0 == 2
      Delete $R8
      !insertmacro Fail ${EXIT_SIGNATURE_REFUSED} "The downloaded WebView2 Runtime bootstrapper does not carry Microsoft's signature, so it was not run: $1"
    ${ElseIf} $0 == 5
      !insertmacro Fail ${EXIT_BOOTSTRAPPER_FAILED} "The WebView2 Runtime bootstrapper failed: $1. ${PRODUCT_NAME} was not installed."
    ${ElseIf} $0 != 0
      !insertmacro Fail ${EXIT_BOOTSTRAPPER_FAILED} "The WebView2 Runtime bootstrapper could not be started: $1"
    ${EndIf}
    !insertmacro Log "WebView2 Runtime: the bootstrapper, signed by Microsoft, installed it"
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$R8" /silent /install' $0
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_BOOTSTRAPPER_FAILED} "The WebView2 Runtime bootstrapper $R8 could not be started."
  ${ElseIf} $0 != 0
    !insertmacro Fail ${EXIT_BOOTSTRAPPER_FAILED} "The WebView2 Runtime bootstrapper failed (status $0); ${PRODUCT_NAME} was not installed."
  ${EndIf}
  !insertmacro Log "WebView2 Runtime: installed"
FunctionEnd

; Gives the shortcut on the stack the program's AppUserModelID (through the
; shell link's property store), so that the toasts it shows are its own.
Function SetShortcutIdentity
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R4 "failed"
  ; CLSID_ShellLink, IID_IPersistFile
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{0000010B-0000-0000-C000-000000000046}", *p .R1) i .r0'
  ${If} $0 == 0
    System::Call "$R1->5(w R0, i 2) i .r0"                                      ; Load
    ${If} $0 == 0
      System::Call "$R1->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .R2) i .r0" ; IPropertyStore
      ${If} $0 == 0
        System::Call '*(&g16 "${PKEY_APPUSERMODEL_ID}", i 5) p .R3'
        System::Call '*(&w64 "${IDENTIFIER}") p .r1'
        System::Call '*(i 31, i 0, p r1) p .r2'                                ; PROPVARIANT VT_LPWSTR
        System::Call "$R2->6(p R3, p r2) i .r0"                                 ; SetValue
        ${If} $0 == 0
          System::Call "$R2->7() i .r0"                                         ; Commit
        ${EndIf}
        ${If} $0 == 0
          System::Call "$R1->6(p 0, i 1) i .r0"                                 ; Save
        ${EndIf}
        ${If} $0 == 0
          StrCpy $R4 "set"
        ${EndIf}
        System::Free $R3
        System::Free $2
        System::Free $1
        System::Call "$R2->2()"
      ${EndIf}
    ${EndIf}
    System::Call "$R1->2()"
  ${EndIf}
  ${If} $R4 == "set"
    !insertmacro Log "Shortcut $R0: AppUserModelID ${IDENTIFIER} set"
  ${Else}
    !insertmacro Log "warning: shortcut $R0: AppUserModelID not set (0x$0)"
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The finish page: per machine its "Run" box is hidden and unticked, and
; starting does nothing there whatever the box says.
Function FinishPageShow
  ${If} $AllUsers == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function StartKorvel
  ${If} $AllUsers == 1
    Return
  ${EndIf}
  !insertmacro Log "Starting $INSTDIR\korvel.exe"
  Exec '"$INSTDIR\korvel.exe"'
FunctionEnd

Section "!${PRODUCT_NAME}" SecProgram
  SectionIn RO
  Call CloseKorvel
  Call RuntimeStep

  SetOutPath "$INSTDIR"
  ; An older or the same version is replaced in place; a program file still in
  ; use (a Korvel that ignored the request to close) stops the setup here.
  ${If} ${FileExists} "$INSTDIR\korvel.exe"
    !insertmacro DeleteRetrying "$INSTDIR\korvel.exe"
    ${If} ${FileExists} "$INSTDIR\korvel.exe"
      !insertmacro Fail ${EXIT_STILL_RUNNING} "$INSTDIR\korvel.exe is in use and cannot be replaced. Close ${PRODUCT_NAME}, then run the setup again."
    ${EndIf}
  ${EndIf}
  File "/oname=korvel.exe" "${PROGRAM}"
  File "/oname=korvel.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Log "Installed ${PRODUCT_NAME} ${PRODUCT_VERSION} in $INSTDIR"

  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.exe" 0
  Push "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Call SetShortcutIdentity

  ; The identity toasts are shown under: its name and icon.
  WriteRegStr SHCTX "${IDENTITY_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${IDENTITY_KEY}" "IconUri" "$INSTDIR\korvel.ico"

  ; The uninstall entry. The uninstaller runs in place (_?=) so that whoever
  ; starts it waits for it to finish.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortCut "$DESKTOP\${PRODUCT_NAME}.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.exe" 0
  Push "$DESKTOP\${PRODUCT_NAME}.lnk"
  Call SetShortcutIdentity
SectionEnd

Function .onInit
  Push "/LOG="
  Call SwitchValue
  ${IfNot} ${Errors}
    StrCpy $LogFile $R1
  ${EndIf}
  Push "/WEBVIEW2="
  Call SwitchValue
  ${IfNot} ${Errors}
    StrCpy $RuntimeChoice $R1
  ${EndIf}
  StrCpy $RuntimeUrl "${WEBVIEW2_BOOTSTRAPPER_URL}"
  Push "/WEBVIEW2URL="
  Call SwitchValue
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    StrCpy $RuntimeUrl $R1
  ${EndIf}
  Push "/DESKTOPSHORTCUT"
  Call SwitchValue
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
  StrCpy $AllUsers 0
  Push "/ALLUSERS"
  Call SwitchValue
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    !insertmacro UseAdministratorsHelpersFolder
  ${EndIf}

  SetRegView 64
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      !insertmacro Fail ${EXIT_NOT_ADMIN} "Installing ${PRODUCT_NAME} for all users (/ALLUSERS) needs administrator rights: run the setup from an elevated prompt."
    ${EndIf}
    ; Without /D= the folder is the machine's programs folder.
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT_NAME}"
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}

  ; An installed version: a newer one is left alone; the same or an older one
  ; is replaced where it is (unless /D= names another folder).
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${PRODUCT_VERSION}" $1
    ${If} $1 == 1
      !insertmacro Fail ${EXIT_NEWER_INSTALLED} "${PRODUCT_NAME} $0 is installed, which is newer than this setup's ${PRODUCT_VERSION}. Uninstall it first to go back."
    ${EndIf}
    ReadRegStr $2 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $2 != ""
      ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
      ${OrIf} $INSTDIR == "$PROGRAMFILES64\${PRODUCT_NAME}"
        StrCpy $INSTDIR $2
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The uninstaller.

Section "un.${PRODUCT_NAME}" UnSecProgram
  SectionIn RO
  Call un.CloseKorvel
  !insertmacro DeleteRetrying "$INSTDIR\korvel.exe"
  ${If} ${FileExists} "$INSTDIR\korvel.exe"
    !insertmacro Fail ${EXIT_STILL_RUNNING} "$INSTDIR\korvel.exe is in use. Close ${PRODUCT_NAME}, then uninstall it again."
  ${EndIf}
  Delete "$INSTDIR\korvel.ico"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$DESKTOP\${PRODUCT_NAME}.lnk"
  DeleteRegKey SHCTX "${IDENTITY_KEY}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; The uninstaller itself: when it runs in place it cannot delete its own
  ; file, so a copy of it in the temporary folder waits for it to end and then
  ; removes the file and the folder.
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    GetTempFileName $1
    Delete $1
    StrCpy $1 "$1.exe"
    CopyFiles /SILENT "$EXEPATH" $1
    Exec '"$1" /S /CLEANUPAFTER=$0 _?=$INSTDIR'
  ${EndIf}
  RMDir "$INSTDIR"
  !insertmacro Log "Removed ${PRODUCT_NAME} from $INSTDIR"
SectionEnd

Section /o "un.Remove my ${PRODUCT_NAME} data" UnSecData
  ; The user's own folders (the web engine's data, files pages wrote).
  SetShellVarContext current
  ; The engine's processes may still be letting go of the folder (the
  ; uninstaller waited for them at its start): each removal is tried again.
  StrCpy $8 0
  ${Do}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    RMDir /r "$APPDATA\${IDENTIFIER}"
    ${IfNot} ${FileExists} "$LOCALAPPDATA\${IDENTIFIER}\*.*"
    ${AndIfNot} ${FileExists} "$APPDATA\${IDENTIFIER}\*.*"
      ${Break}
    ${EndIf}
    IntOp $8 $8 + 1
    ${If} $8 >= 20
      !insertmacro Log "warning: some of the data in $LOCALAPPDATA\${IDENTIFIER} or $APPDATA\${IDENTIFIER} is in use and was left"
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  !insertmacro Log "Removed the data in $LOCALAPPDATA\${IDENTIFIER} and $APPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
  ; The copy that finishes the removal (see above): it waits for the
  ; uninstaller to end, then removes its file and the folder.
  Push "/CLEANUPAFTER="
  Call un.SwitchValue
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $R1) p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r0, i 60000) i'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete /REBOOTOK "$EXEPATH"
    Quit
  ${EndIf}
  Push "/LOG="
  Call un.SwitchValue
  ${IfNot} ${Errors}
    StrCpy $LogFile $R1
  ${EndIf}
  Push "/REMOVEUSERDATA"
  Call un.SwitchValue
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
  SetRegView 64
  ; Per machine when the machine's uninstall entry names this folder.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    !insertmacro UseAdministratorsHelpersFolder
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      !insertmacro Fail ${EXIT_NOT_ADMIN} "${PRODUCT_NAME} is installed for all users: uninstalling it needs administrator rights."
    ${EndIf}
    StrCpy $AllUsers 1
    SetShellVarContext all
  ${Else}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd
