; The installer's and uninstaller's languages: those of Corvane's window. The installer takes the
; one of the Windows display language by itself (no prompt), the first one, English, otherwise;
; a language it has only in another country's form (Portuguese, Chinese) is taken for every
; country, as Corvane's window takes its catalogue.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString AutostartText ${LANG_ENGLISH} "Start Corvane when I sign in"
LangString AutostartText ${LANG_GERMAN} "Corvane bei der Anmeldung starten"
LangString AutostartText ${LANG_SPANISH} "Iniciar Corvane al iniciar sesión"
LangString AutostartText ${LANG_FRENCH} "Démarrer Corvane à l'ouverture de session"
LangString AutostartText ${LANG_ITALIAN} "Avvia Corvane all'accesso"
LangString AutostartText ${LANG_JAPANESE} "サインイン時に Corvane を起動する"
LangString AutostartText ${LANG_KOREAN} "로그인할 때 Corvane 시작"
LangString AutostartText ${LANG_PORTUGUESEBR} "Iniciar o Corvane ao entrar"
LangString AutostartText ${LANG_SIMPCHINESE} "登录时启动 Corvane"

LangString StillRunningText ${LANG_ENGLISH} "Corvane is still running and could not be closed, so nothing was changed. Quit Corvane (and corvanectl), then try again."
LangString StillRunningText ${LANG_GERMAN} "Corvane läuft noch und konnte nicht beendet werden; es wurde nichts geändert. Beenden Sie Corvane (und corvanectl) und versuchen Sie es dann erneut."
LangString StillRunningText ${LANG_SPANISH} "Corvane sigue en ejecución y no se pudo cerrar, así que no se ha cambiado nada. Cierre Corvane (y corvanectl) y vuelva a intentarlo."
LangString StillRunningText ${LANG_FRENCH} "Corvane est toujours en cours d'exécution et n'a pas pu être fermé ; rien n'a été modifié. Quittez Corvane (et corvanectl), puis réessayez."
LangString StillRunningText ${LANG_ITALIAN} "Corvane è ancora in esecuzione e non è stato possibile chiuderlo, quindi non è stato modificato nulla. Chiudi Corvane (e corvanectl) e riprova."
LangString StillRunningText ${LANG_JAPANESE} "Corvane が実行中で終了できなかったため、何も変更されていません。Corvane (および corvanectl) を終了してから、もう一度お試しください。"
LangString StillRunningText ${LANG_KOREAN} "Corvane이 아직 실행 중이며 닫을 수 없어서 아무것도 변경되지 않았습니다. Corvane(및 corvanectl)을 종료한 후 다시 시도하세요."
LangString StillRunningText ${LANG_PORTUGUESEBR} "O Corvane ainda está em execução e não pôde ser fechado; nada foi alterado. Feche o Corvane (e o corvanectl) e tente novamente."
LangString StillRunningText ${LANG_SIMPCHINESE} "Corvane 仍在运行且无法关闭，因此未做任何更改。请退出 Corvane（及 corvanectl）后重试。"
