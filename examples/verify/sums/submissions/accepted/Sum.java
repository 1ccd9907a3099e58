import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.StringTokenizer;

public class Sum {
  public static void main(String[] args) throws Exception {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
    int n = Integer.parseInt(in.readLine().trim());
    StringTokenizer numbers = new StringTokenizer(in.readLine());
    long sum = 0;
    for (int i = 0; i < n; ++i) sum += Long.parseLong(numbers.nextToken());
    System.out.println(sum);
  }
}
