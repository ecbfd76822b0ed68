// The wording of every message the owner reads, written down on the tests' side from the
// agreed wording and never from res/messages.txt: the product's catalogue, its string table and
// the pages are all held against this table, so a text swapped or mistyped in the catalogue
// fails a test instead of passing as "the catalogue's own text".
//
// Every character counts. "\r\n" is the two-character line break of the edit controls. Full
// and half width as written: 101 has a half-width "(&A)..."; 104 ends in a full-width "？";
// 112 has a full-width "（" before "コード", a half-width blank before "%d" and a full-width
// "）"; 130 and 148 write "ファイル／フォルダ" with a full-width solidus; 120 has a blank on both
// sides of "ドライブ", 124 to 126 only before it. Placeholders (%VER, %DATA1, %DATA2, %DRIVE%,
// %d) stand as the pages find them.
//
// Message 127, the terms of use, is ours to word; it is not in this table.
#pragma once

#include <cstddef>

struct MessageWording {
    unsigned id;
    const wchar_t* text;
};

// In ascending id order.
inline constexpr MessageWording kMessageWording[] = {
    // the About item of the system menu; & marks the access key A
    {101, L"バージョン情報 QVR-482TNバージョンアッププログラム(&A)..."},
    // the introduction page, step 0
    {102, L"QVR-482TN のバージョンアップを行います。\r\n"
           L"\r\n"
           L"このプログラムによりVer %VER がインストールされます。バージョンアップの内容は下記の通りです。\r\n"
           L"\r\n"
           L"%DATA1\r\n"
           L"%DATA2"},
    // the Exit confirmation
    {104, L"終了しますか？"},
    // the caption of the program's message boxes (the Exit confirmation, another model found)
    {105, L"QVR-482TNバージョンアッププログラム"},
    // the error page of notifications 10, 17 and 19; "%d" is the value of the notification
    {112, L"更新データを処理する際にエラーが発生しました。（コード %d）"},
    // step 2, in the upper text box
    {114, L"付属のUSBケーブルを使ってPCに接続してください。\r\n"
           L"\r\n"
           L"本体に接続したら『次へ』ボタンを押してください。"},
    // notification 0
    {115, L"接続確認をしています。"},
    // notifications 9 and 11
    {116, L"エラーが発生しました。\r\n"
           L"\r\n"
           L"QVR-482TNがパソコンに正しく接続されていないか、または、機種が違います。接続を確認してから改めて『次へ』ボタンを押してください。\r\n"
           L"\r\n"
           L"バージョンアップを中止する場合には『終了』ボタンを押してください。"},
    // notification 4
    {118, L"接続確認が終了しました。\r\n"
           L"\r\n"
           L"ファームウェアを更新しますか。\r\n"
           L"\r\n"
           L"ファームウェア更新を行う場合には『次へ』ボタンを押してください。\r\n"
           L"\r\n"
           L"また、更新中はUSBケーブルを決して抜かないようにしてください。"},
    // notification 5
    {119, L"ファームウェアの更新を開始しました。そのまましばらくお待ちください。"},
    // steps 6 and 10
    {120, L"QVR-482TNへの更新ファイルの設定が終了しましたが、まだバージョンアップは終了していません。\r\n"
           L"\r\n"
           L"バージョンアップを終了させるためにはQVR-482TNをPCから外す必要がありますが、現在、パソコン上でQVR-482TNのフォルダのウィンドウが開いているためにQVR-482TNを安全に取り外すことができません。\r\n"
           L"\r\n"
           L"%DRIVE% ドライブ のウィンドウを閉じてから『次へ』ボタンを押してください。"},
    // step 7, in the upper text box
    {121, L"QVR-482TNをPCから外し、再度PCとUSB接続するとファームウェア更新が完了します。\r\n"
           L"\r\n"
           L"QVR-482TNをPCから外す準備がきましたので、一度外してからもう一度接続してください。\r\n"
           L"\r\n"
           L"再接続のあと終了の準備が整うまで少し時間がかかる場合があります。"},
    // notification 7
    {122, L"更新が完了しました。"},
    // notification 8
    {123, L"正しく更新されませんでした。"},
    // notification 14
    {124, L"エラーが発生しました。\r\n"
           L"\r\n"
           L"%DRIVE% ドライブに正しくアクセスできません。\r\n"
           L"\r\n"
           L"もう一度はじめからやり直してみてください。"},
    // notification 15
    {125, L"エラーが発生しました。\r\n"
           L"\r\n"
           L"%DRIVE% ドライブに空き容量が十分にありません。\r\n"
           L"\r\n"
           L"空き容量を増やして、もう一度はじめからやり直してみてください。"},
    // notification 16
    {126, L"エラーが発生しました。\r\n"
           L"\r\n"
           L"%DRIVE% ドライブのファイルアクセスに失敗しました。\r\n"
           L"\r\n"
           L"上書き禁止になっていないかどうかなどを確認してから、もう一度はじめからやり直してみてください。"},
    // notification 12
    {128, L"エラーが発生しました。\r\n"
           L"\r\n"
           L"QVR-482TNとは異なる機種が接続されている可能性があります。接続を確認してから改めて『次へ』ボタンを押してください。\r\n"
           L"\r\n"
           L"バージョンアップを中止する場合には『終了』ボタンを押してください。"},
    // the message box of `CheckDevicePresence`
    {129, L"QVR-482TNではない、異なる機種が接続されました。その機種をPCから取り外して、QVR-482TNを接続しなおしてください。"},
    // notification 20
    {130, L"リムーバブル領域にある既存のファイル／フォルダが削除できませんでした。\r\n"
           L"\r\n"
           L"このプログラムを一旦「終了」して、手動削除を試みてください。\r\n"
           L"手動削除の方法はホームページをご参照ください。\r\n"
           L"削除ができましたら再度このプログラムを実行してください。"},
    // notification 13
    {132, L"接続されたQVR-482TNと同一または古いバージョンをインストールしようとしています。\r\n"
           L"\r\n"
           L"プログラムを終了して、ホームページの「バージョンアップ情報」をご確認ください。"},
    // list line for bit 0 of the content flags
    {133, L"JISデータ規格の追加"},
    // list line for bit 1 of the content flags
    {134, L"ファームウェアの更新"},
    // notification 21
    {148, L"バージョンアップは完了しましたが、リムーバブル領域の更新済みファイル／フォルダが削除できませんでした。\r\n"
           L"\r\n"
           L"更新済みファイル／フォルダが残っていると、次回USB接続時に不具合が起きる可能性があります。\r\n"
           L"このプログラムを終了した後で、手動削除をしてください。\r\n"
           L"手動削除の方法はホームページをご参照ください。"},
    // notification 22
    {149, L"データ更新を続ける準備ができました。\r\n"
           L"\r\n"
           L"『次へ』ボタンを押してください。\r\n"
           L"\r\n"
           L"また、更新中はUSBケーブルを決して抜かないようにしてください。"},
    // step 11, in the upper text box
    {150, L"QVR-482TNをPCから外し、再度PCとUSB接続するとバージョンアップが完了します。\r\n"
           L"\r\n"
           L"QVR-482TNをPCから外す準備がきましたので、一度外してからもう一度接続してください。\r\n"
           L"\r\n"
           L"再接続のあと終了の準備が整うまで少し時間がかかる場合があります。"},
    // notification 23
    {151, L"データの更新を開始しました。そのまましばらくお待ちください。"},
    // the reason Windows shows for the wizard while a shut-down or log-off waits for a transfer
    // that writes to the unit (ShutdownBlockReasonCreate)
    {152, L"QVR-482TNを更新しています。更新が終わるまでシャットダウンやログオフをしないでください。"},
};

// The agreed text of message `id`, or nullptr when the table has none (127, or no such message).
inline const wchar_t* WordingOf(unsigned id)
{
    for (const MessageWording& entry : kMessageWording) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}

// The one message whose text is the program's own (the terms of use).
constexpr unsigned kTermsOfUseId = 127;

// The accessible names, also the program's own wording: screen readers speak them, nothing
// shows them. A picture is named by the message of its bitmap's number, a text box by the
// message of its control id.
inline constexpr MessageWording kAccessibleNameWording[] = {
    {141, L"付属のUSBケーブルで本体をPCに接続する図"},
    {142, L"USBケーブルを一旦外して再び接続する図"},
    {1003, L"説明"},
    {1005, L"メッセージ"},
};

// The accessible name `id` stands for, or nullptr.
inline const wchar_t* AccessibleNameOf(unsigned id)
{
    for (const MessageWording& entry : kAccessibleNameWording) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}

// Whether the catalogue may hold message `id`: an agreed text, the terms or an accessible name.
inline bool IsKnownMessage(unsigned id)
{
    return id == kTermsOfUseId || WordingOf(id) != nullptr || AccessibleNameOf(id) != nullptr;
}
