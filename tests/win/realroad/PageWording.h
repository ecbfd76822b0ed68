#pragma once
// The wording the real roads expect on the wizard's pages and in its message boxes, written
// from the program's documented message texts, on purpose apart from res/messages.txt and the
// catalogue built from it: a text changed, swapped or mistyped in the catalogue fails the
// roads. Line breaks are CR LF, as the pages show them. The terms of use (127) are not here:
// their wording is the program's own; the roads judge that page by its shape.
namespace realroad {

struct PageWordingEntry {
    unsigned id;
    const wchar_t* text;
};

// Only the texts the roads meet.
inline constexpr PageWordingEntry kPageWording[] = {
    {102, L"QVR-482TN のバージョンアップを行います。\r\n"
          L"\r\n"
          L"このプログラムによりVer %VER がインストールされます。バージョンアップの内容は下記の通りです。\r\n"
          L"\r\n"
          L"%DATA1\r\n"
          L"%DATA2"},
    {104, L"終了しますか？"},
    {105, L"QVR-482TNバージョンアッププログラム"},
    {112, L"更新データを処理する際にエラーが発生しました。（コード %d）"},
    {114, L"付属のUSBケーブルを使ってPCに接続してください。\r\n"
          L"\r\n"
          L"本体に接続したら『次へ』ボタンを押してください。"},
    {116, L"エラーが発生しました。\r\n"
          L"\r\n"
          L"QVR-482TNがパソコンに正しく接続されていないか、または、機種が違います。接続を確認してから改めて『次へ』ボタンを押してください。\r\n"
          L"\r\n"
          L"バージョンアップを中止する場合には『終了』ボタンを押してください。"},
    {118, L"接続確認が終了しました。\r\n"
          L"\r\n"
          L"ファームウェアを更新しますか。\r\n"
          L"\r\n"
          L"ファームウェア更新を行う場合には『次へ』ボタンを押してください。\r\n"
          L"\r\n"
          L"また、更新中はUSBケーブルを決して抜かないようにしてください。"},
    {120, L"QVR-482TNへの更新ファイルの設定が終了しましたが、まだバージョンアップは終了していません。\r\n"
          L"\r\n"
          L"バージョンアップを終了させるためにはQVR-482TNをPCから外す必要がありますが、現在、パソコン上でQVR-482TNのフォルダのウィンドウが開いているためにQVR-482TNを安全に取り外すことができません。\r\n"
          L"\r\n"
          L"%DRIVE% ドライブ のウィンドウを閉じてから『次へ』ボタンを押してください。"},
    {121, L"QVR-482TNをPCから外し、再度PCとUSB接続するとファームウェア更新が完了します。\r\n"
          L"\r\n"
          L"QVR-482TNをPCから外す準備がきましたので、一度外してからもう一度接続してください。\r\n"
          L"\r\n"
          L"再接続のあと終了の準備が整うまで少し時間がかかる場合があります。"},
    {122, L"更新が完了しました。"},
    {128, L"エラーが発生しました。\r\n"
          L"\r\n"
          L"QVR-482TNとは異なる機種が接続されている可能性があります。接続を確認してから改めて『次へ』ボタンを押してください。\r\n"
          L"\r\n"
          L"バージョンアップを中止する場合には『終了』ボタンを押してください。"},
    {129, L"QVR-482TNではない、異なる機種が接続されました。その機種をPCから取り外して、QVR-482TNを接続しなおしてください。"},
    {133, L"JISデータ規格の追加"},
    {134, L"ファームウェアの更新"},
    {149, L"データ更新を続ける準備ができました。\r\n"
          L"\r\n"
          L"『次へ』ボタンを押してください。\r\n"
          L"\r\n"
          L"また、更新中はUSBケーブルを決して抜かないようにしてください。"},
    {150, L"QVR-482TNをPCから外し、再度PCとUSB接続するとバージョンアップが完了します。\r\n"
          L"\r\n"
          L"QVR-482TNをPCから外す準備がきましたので、一度外してからもう一度接続してください。\r\n"
          L"\r\n"
          L"再接続のあと終了の準備が整うまで少し時間がかかる場合があります。"},
};

// The text of `id`; empty for an id the roads do not expect.
inline const wchar_t* PageWording(unsigned id)
{
    for (const PageWordingEntry& entry : kPageWording) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return L"";
}

}  // namespace realroad
